#include "sys/service_folder.h"

#include <fmt/format.h>

namespace orvitane::sys {

namespace {

constexpr std::string_view kSystemSid = "S-1-5-18";

}  // namespace

std::string PrivateFolderSddl(std::string_view account) {
  // P: protected, nothing inherited from above; OICI: files and folders inherit; FA: full.
  std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  if (!account.empty() && account != kSystemSid && account != "SY") {
    sddl += fmt::format("(A;OICI;FA;;;{})", account);
  }
  return sddl;
}

}  // namespace orvitane::sys
