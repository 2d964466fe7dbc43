// The incremental answer check against the plain whole-line check, and a text answer taken in
// runs through the input reader against the same keys taken one at a time: any difference is a
// crash. The first byte picks the kind of answer; the rest are keys, Backspace and TAB included.
// For the runs, each line end marks the edge of a read instead.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/answers.h"
#include "support/answer_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = data[0] % 2 == 0 ? console::AnswerKind::text : console::AnswerKind::menu_choice;
  const std::string disagreement =
      answer_reference::first_disagreement(TextView(reinterpret_cast<const char*>(data) + 1, size - 1), kind);
  std::vector<Text> pieces(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == '\r' || data[i] == '\n') {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  const std::string runs_disagreement = answer_reference::first_disagreement_taking_runs(pieces);
  for (const std::string& found : {disagreement, runs_disagreement}) {
    if (found.empty()) continue;
    std::fprintf(stderr, "%s\n", found.c_str());
    std::abort();
  }
  return 0;
}
