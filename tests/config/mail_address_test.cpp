#include "config/mail_address.h"
#include "support/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvitane::config {
namespace {

using testsupport::IsOk;

using ::testing::Not;

struct Accepted {
  const char* text;
  const char* bare;
};

class AcceptedAddresses : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedAddresses, GiveTheBareAddress) {
  Result<std::string> got = ParseAddress(GetParam().text);
  ASSERT_THAT(got, IsOk()) << GetParam().text << ": " << got.error().message();
  EXPECT_EQ(*got, GetParam().bare);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedAddresses,
    ::testing::Values(Accepted{"alarm@example.org", "alarm@example.org"},
                      Accepted{"  alarm@example.org\t", "alarm@example.org"},
                      Accepted{"first.last+tag@sub.example.org", "first.last+tag@sub.example.org"},
                      Accepted{"root@localhost", "root@localhost"},
                      Accepted{"<alarm@example.org>", "alarm@example.org"},
                      Accepted{"Alarm <alarm@example.org>", "alarm@example.org"},
                      Accepted{"Orvitane Alarm <alarm@example.org>", "alarm@example.org"},
                      Accepted{"Orvitane Alarm<alarm@example.org>", "alarm@example.org"},
                      Accepted{"J. R. Doe <jrd@example.org>", "jrd@example.org"},
                      Accepted{"\"Müller, Max\" <max@example.org>", "max@example.org"},
                      Accepted{"\"Say \\\"hi\\\"\" <hi@example.org>", "hi@example.org"},
                      Accepted{"\"\" <a@b.de>", "a@b.de"},
                      Accepted{"Jörg Bär <joerg@beispiel.de>", "joerg@beispiel.de"},
                      Accepted{"=?utf-8?q?J=C3=B6rg?= <j@b.de>", "j@b.de"},
                      Accepted{"alarm@example.org (Orvitane)", "alarm@example.org"},
                      Accepted{"(vorher) Name (mitte) <a@b.de> (nachher (tief))", "a@b.de"},
                      Accepted{"< a@b.de >", "a@b.de"},
                      Accepted{"\"a\"@b.de", "a@b.de"},
                      Accepted{"\"john doe\"@example.org", "\"john doe\"@example.org"},
                      Accepted{"\"a\\\\b\"@example.org", "\"a\\\\b\"@example.org"},
                      Accepted{"user@[192.168.0.1]", "user@[192.168.0.1]"},
                      Accepted{"user@[IPv6:2001:db8::1]", "user@[IPv6:2001:db8::1]"},
                      Accepted{"jörg@bäcker.de", "jörg@bäcker.de"}));

struct Refused {
  const char* name;
  const char* text;
  const char* message;
};

class RefusedAddresses : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedAddresses, GiveAReason) {
  Result<std::string> got = ParseAddress(GetParam().text);
  ASSERT_THAT(got, Not(IsOk())) << GetParam().text << " gave " << got.value();
  EXPECT_EQ(got.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedAddresses,
    ::testing::Values(
        Refused{"Empty", "", "keine Adresse angegeben"},
        Refused{"Blank", "   ", "keine Adresse angegeben"},
        Refused{"MissingAt", "alarm", "fehlendes @ in der Adresse"},
        Refused{"MissingAtDotted", "alarm.example.org", "fehlendes @ in der Adresse"},
        Refused{"MissingAtInBrackets", "Alarm <alarm.example.org>", "fehlendes @ in der Adresse"},
        Refused{"NameWithoutAddress", "Orvitane Alarm", "Adresse in spitzen Klammern fehlt"},
        Refused{"MissingDomain", "alarm@", "Domain fehlt in der Adresse"},
        Refused{"MissingDomainInBrackets", "A <alarm@>", "Domain fehlt in der Adresse"},
        Refused{"MissingLocalPart", "@example.org", "lokaler Teil fehlt in der Adresse"},
        Refused{"TwoAddressesComma", "a@b.de, c@d.de", "nur eine einzelne Adresse erlaubt"},
        Refused{"TwoAddressesSemicolon", "a@b.de; c@d.de", "nur eine einzelne Adresse erlaubt"},
        Refused{"TwoNamedAddresses", "A <a@b.de>, C <c@d.de>", "nur eine einzelne Adresse erlaubt"},
        Refused{"TwoAddressesBlank", "a@b.de c@d.de", "unerwartete Zeichen nach der Adresse"},
        Refused{"TrailingGarbage", "A <a@b.de> x", "unerwartete Zeichen nach der Adresse"},
        Refused{"TrailingBracket", "a@b.de>", "unerwartete Zeichen nach der Adresse"},
        Refused{"AddressThenAngle", "a@b.de <c@d.de>", "unerwartete Zeichen nach der Adresse"},
        Refused{"UnclosedAngle", "A <a@b.de", "schließende spitze Klammer fehlt"},
        Refused{"UnclosedQuote", "\"A <a@b.de>", "Anführungszeichen nicht geschlossen"},
        Refused{"UnclosedComment", "a@b.de (x", "Kommentar in Klammern nicht abgeschlossen"},
        Refused{"LeadingDot", ".a@b.de", "Punkt am Anfang eines Adressteils"},
        Refused{"TrailingDotDomain", "a@b.de.", "Punkt am Ende eines Adressteils"},
        Refused{"DoubleDot", "a..b@c.de", "doppelter Punkt in der Adresse"},
        Refused{"EmptyQuotedLocal", "\"\"@b.de", "leerer lokaler Teil in der Adresse"},
        Refused{"Group", "Team: a@b.de;", "Gruppenadressen werden nicht unterstützt"},
        Refused{"LineBreakInjection", "a@b.de\r\nBcc: x@y.de", "unerwartete Zeichen nach der Adresse"},
        Refused{"ControlInQuotes", "\"a\x01\" <a@b.de>", "ungültiges Zeichen in Anführungszeichen"},
        Refused{"BadDomainLiteral", "a@[300.1.1.1]", "ungültige IP-Adresse in eckigen Klammern"},
        Refused{"InvalidUtf8", "a\xff@b.de", "ungültiges UTF-8 in der Adresse"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvitane::config
