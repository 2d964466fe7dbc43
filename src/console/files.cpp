#include "console/files.h"

namespace console {

void FileTable::open_for_writing(TextView, FileNumber) {}
void FileTable::open_for_reading(TextView, FileNumber) {}
void FileTable::close(FileNumber) {}
void FileTable::close_all() {}

}  // namespace console
