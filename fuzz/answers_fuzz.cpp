// The incremental answer check against the plain whole-line check: any difference is a crash.
// The first byte picks the kind of answer; the rest are keys, Backspace and TAB included.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/answers.h"
#include "support/answer_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = data[0] % 2 == 0 ? console::AnswerKind::text : console::AnswerKind::menu_choice;
  const std::string disagreement =
      answer_reference::first_disagreement(TextView(reinterpret_cast<const char*>(data) + 1, size - 1), kind);
  if (!disagreement.empty()) {
    std::fprintf(stderr, "%s\n", disagreement.c_str());
    std::abort();
  }
  return 0;
}
