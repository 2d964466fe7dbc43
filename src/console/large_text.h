#pragma once

#include <cstddef>

#include "text.h"

namespace console {

// Room for at least `size` bytes of the text, its bytes kept. A large text is given room in huge
// pages, which the system faults in many times faster than small ones: a long answer or a long
// field of a file grows there. Storage that cannot be had is the allocator's failure, as for
// any text.
void reserve_text(Text& text, std::size_t size);

}  // namespace console
