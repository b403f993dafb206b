#include <pthread.h>

#include <string>

#include "sys/thread_name.h"

namespace orvitane::sys {

void NameThisThread(std::string_view name) {
  std::string cut(name.substr(0, 15));  // the kernel's limit, without the NUL
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace orvitane::sys
