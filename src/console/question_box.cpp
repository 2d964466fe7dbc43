#include "console/question_box.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <vector>

extern char** environ;

namespace console {
namespace {

bool set_and_not_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool on_path(TextView program) {
  const char* path = std::getenv("PATH");
  TextView folders = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    const std::size_t colon = folders.find(':');
    const TextView folder = folders.substr(0, colon);
    const Text candidate = (folder.empty() ? Text(".") : Text(folder)) + "/" + Text(program);
    if (access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == TextView::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

bool desktop_at_hand() {
  return (set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY")) && on_path("zenity");
}

// Runs zenity with these options, without a shell, and gives its exit status; -1 when it
// could not be started or did not exit normally.
int run_zenity(const char* kind, TextView title, TextView text) {
  Text title_option = "--title=" + as_valid_utf8(title);
  Text text_option = "--text=" + as_valid_utf8(text);
  std::vector<char*> argv;
  // The window goes with the board however the board ends, SIGKILL included, as a message box goes
  // with its program: setpriv asks the kernel for that, then becomes zenity.
  if (on_path("setpriv")) {
    for (const char* word : {"setpriv", "--pdeathsig", "KILL", "--"}) argv.push_back(const_cast<char*>(word));
  }
  argv.insert(argv.end(), {const_cast<char*>("zenity"), const_cast<char*>(kind), title_option.data(),
                           text_option.data(), const_cast<char*>("--no-markup")});
  if (TextView(kind) == "--question") argv.push_back(const_cast<char*>("--icon-name=dialog-error"));
  argv.push_back(nullptr);

  // The window's own chatter stays off the board's console, and it reads none of our input.
  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // The board ignores SIGPIPE and SIGXFSZ, and exec would hand that on.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int started = posix_spawnp(&pid, argv.front(), &streams, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&streams);
  if (started != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void show_title_and_text(TextView title, TextView text, Output& out) {
  out.print_line(title);
  out.print_line(text);
}

}  // namespace

BoxAnswer show_error_question(TextView title, TextView text, Output& out, Input& in) {
  if (desktop_at_hand()) return run_zenity("--question", title, text) == 0 ? BoxAnswer::yes : BoxAnswer::no;
  return ask_on_console(title, text, out, in);
}

void show_critical_error(TextView title, TextView text, Output& out, Input& in) {
  if (desktop_at_hand()) {
    run_zenity("--error", title, text);
  } else {
    wait_on_console(title, text, out, in);
  }
}

BoxAnswer ask_on_console(TextView title, TextView text, Output& out, Input& in) {
  show_title_and_text(title, text, out);
  out.print_prompt("y/n: ");
  out.flush();
  BoxAnswer answer = BoxAnswer::no;
  {
    const Input::SingleKeys single_keys(in);
    for (std::optional<unsigned char> key; (key = in.try_next_byte());) {
      if (*key == 'y' || *key == 'Y') {
        answer = BoxAnswer::yes;
        break;
      }
      if (*key == 'n' || *key == 'N') break;
    }
  }
  out.print_empty_line();
  return answer;
}

void wait_on_console(TextView title, TextView text, Output& out, Input& in) {
  show_title_and_text(title, text, out);
  out.flush();
  if (!in.is_terminal()) {
    in.try_next_byte();
    return;
  }
  const Input::SingleKeys single_keys(in);
  in.read_one_key();
}

Text as_valid_utf8(TextView text) {
  text = text.substr(0, text.find('\0'));
  static constexpr char replacement[] = "\xEF\xBF\xBD";
  Text valid;
  valid.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (byte < 0x80) {
      length = 1;
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;  // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    }
    std::size_t good = length == 0 ? 0 : 1;
    while (good > 0 && good < length && i + good < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + good]);
      if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF)) break;
      ++good;
    }
    if (good == length && length > 0) {
      valid.append(text.substr(i, length));
      i += length;
    } else {
      // One U+FFFD for the longest start of a sequence that could still have been valid.
      valid += replacement;
      i += good == 0 ? 1 : good;
    }
  }
  return valid;
}

}  // namespace console
