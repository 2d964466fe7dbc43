// What the audio libraries would write to standard error goes nowhere: handlers of their own for
// libasound and libjack, the system log for libpulse, and callbacks that drop the complaints of
// the Berkeley DB environment that libjack opens.

#include "console/audio_library_chatter.h"

#include <db.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace {

void ignore_database_error(const DB_ENV*, const char*, const char*) {}
void ignore_database_message(const DB_ENV*, const char*) {}

}  // namespace

// libjack keeps its metadata in a Berkeley DB environment that it gives no error callback, so the
// database's complaints (a full address space, a folder it cannot use, a damaged file) would go to
// standard error. The program exports this name, libjack binds to it, and the environment gets
// callbacks that drop those lines. libdb came in local to libjack, so it is found by its name;
// without that library the call fails, and libjack goes on without its metadata.
static_assert(DB_VERSION_MAJOR == 5 && DB_VERSION_MINOR == 3, "the environment below is libdb-5.3's");
extern "C" int db_env_create(DB_ENV** environment, u_int32_t flags) {
  void* database = dlopen("libdb-5.3.so", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (database == nullptr) return ENOMEM;
  using Create = int (*)(DB_ENV**, u_int32_t);
  const auto create = reinterpret_cast<Create>(dlvsym(database, "db_env_create", "DB5_3"));
  const int result = create != nullptr ? create(environment, flags) : ENOMEM;
  if (result == 0) {
    (*environment)->set_errcall(*environment, ignore_database_error);
    (*environment)->set_msgcall(*environment, ignore_database_message);
  }
  dlclose(database);
  return result;
}

namespace console {
namespace {

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack_message(const char*) {}

template <typename Function>
Function symbol(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

}  // namespace

// Without a sound card libasound and libjack write their complaints to standard error. The
// library loads the same shared objects later, so handlers set here are the ones it meets; the
// handles stay open so that the handlers stay set. libpulse complains there too (an unwritable
// home folder, few descriptors, little memory) unless its environment, read at its first use,
// sends its lines to the system log.
void silence_audio_library_chatter() {
  if (std::getenv("PULSE_LOG_JOURNAL") == nullptr) setenv("PULSE_LOG_SYSLOG", "1", 0);
  using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using JackHandler = void (*)(const char*);
  for (const char* name : {"libasound.so.2", "libasound.so"}) {
    if (void* alsa = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
      if (auto set_handler = symbol<int (*)(AlsaHandler)>(alsa, "snd_lib_error_set_handler")) {
        set_handler(ignore_alsa_message);
      }
      break;
    }
  }
  for (const char* name : {"libjack.so.0", "libjack.so"}) {
    if (void* jack = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
      for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto set_function = symbol<void (*)(JackHandler)>(jack, setter)) set_function(ignore_jack_message);
      }
      break;
    }
  }
}

}  // namespace console
