/*
 * Checks the start-up text helpers. Banner frames its lines with empty lines, aligns the values in
 * one column and adds the HTTPS line only when a certificate path is given. BrowserURL turns a
 * listen address into the page's http URL. DatedLine puts the local date and time in front of a
 * message.
 */
#include "main/banner.h"

#include <gtest/gtest.h>

#include <regex>

namespace orvitane::entry {
namespace {

TEST(BannerTest, IsSixLinesWithAlignedValues) {
  EXPECT_EQ(Banner("http://127.0.0.1:8765", "/home/a/.config/Orvitane/config.json"),
            "\n"
            "  Orvitane 1.3.0\n"
            "  GUI:          http://127.0.0.1:8765\n"
            "  Konfig:       /home/a/.config/Orvitane/config.json\n"
            "  Beenden mit:  Strg+C\n"
            "\n");
  EXPECT_EQ(Banner("http://127.0.0.1:8765", "/var/lib/orvitane/config.json", "/etc/orvitane/cert.pem"),
            "\n"
            "  Orvitane 1.3.0\n"
            "  GUI:          http://127.0.0.1:8765\n"
            "  HTTPS:        nur verschlüsselt für andere Rechner (Zertifikat /etc/orvitane/cert.pem)\n"
            "  Konfig:       /var/lib/orvitane/config.json\n"
            "  Beenden mit:  Strg+C\n"
            "\n");
}

TEST(BrowserURLTest, BuildsThePageAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1:8765", "http://127.0.0.1:8765"},
      {":8765", "http://127.0.0.1:8765"},
      {"0.0.0.0:8765", "http://127.0.0.1:8765"},
      {"[::]:8765", "http://127.0.0.1:8765"},
      {"[::1]:8765", "http://[::1]:8765"},
      {"[fe80::1%eth0]:80", "http://[fe80::1%eth0]:80"},
      {"192.168.1.20:0", "http://192.168.1.20:0"},
      {"localhost:1", "http://localhost:1"},
      // Not host:port: returned as it is.
      {"127.0.0.1", "http://127.0.0.1"},
      {"::1", "http://::1"},
      {"[::1]", "http://[::1]"},
  };
  for (const auto& [address, url] : cases) EXPECT_EQ(BrowserURL(address), url) << address;
}

TEST(DatedLineTest, PrefixesLocalDateAndTime) {
  std::string line = DatedLine("Start fehlgeschlagen: x");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Start fehlgeschlagen: x\n)")))
      << line;
}

}  // namespace
}  // namespace orvitane::entry
