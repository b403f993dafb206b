/*
 * Checks the SMTP reply parser and the reply-code check. ReplyReader pulls bytes from a Source
 * callback and builds one reply per Read. ExpectCode turns a reply that misses the expected code
 * into an error that holds the code and the lines. The chunks helper feeds input in fixed-size
 * pieces, so each reply is parsed across arbitrary read boundaries. The tests cover multi-line
 * replies, back-to-back replies, malformed and truncated input, overlong lines and the dropping of
 * buffered bytes by Reset.
 */
#include "alert/internal/smtp_reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tcp_client.h"
#include "common/format.h"
#include "support/error_matchers.h"

namespace orvitane::alert {
namespace {

using testsupport::HasMessage;
using testsupport::IsOk;

using ::testing::Not;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// A source that hands out `input` `step` bytes at a time, then reports a closed connection.
ReplyReader::Source chunks(std::string input, size_t step) {
  // The cursor lives behind a shared_ptr because the lambda is not mutable, and every copy of the
  // returned callable then advances the same position.
  auto pos = std::make_shared<size_t>(0);
  return [input = std::move(input), step, pos](char* buf, size_t n) -> Result<size_t> {
    if (*pos >= input.size()) return Error(net::kErrConnectionClosed);
    // k is capped by the caller's buffer, the step and the bytes left; with 10 bytes left, step 7
    // and n 4096, it yields 7 and then 3.
    size_t k = std::min({n, step, input.size() - *pos});
    input.copy(buf, k, *pos);
    *pos += k;
    return k;
  };
}

TEST(ReplyReader, ReadsSingleAndMultiLineReplies) {
  // The cases include a bare code with no text, which must give one empty line, and replies ended
  // by LF alone, which must parse like CR LF.
  struct Case {
    std::string input;
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {"220 smtp.example.org ESMTP ready\r\n", 220, {"smtp.example.org ESMTP ready"}},
      {"250-mx greets localhost\r\n250-8BITMIME\r\n250-AUTH PLAIN LOGIN\r\n250 SMTPUTF8\r\n",
       250,
       {"mx greets localhost", "8BITMIME", "AUTH PLAIN LOGIN", "SMTPUTF8"}},
      {"250\r\n", 250, {""}},
      {"354 go ahead\n", 354, {"go ahead"}},
      {"550-first\n550 second\n", 550, {"first", "second"}},
  };
  for (const auto& c : cases) {
    // Step 1 splits every code and CR LF pair, step 7 cuts lines mid-text, and 4096 delivers the
    // whole input in one read.
    for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
      ReplyReader r(chunks(c.input, step));
      auto reply = r.Read();
      ASSERT_THAT(reply, IsOk()) << reply.error().message();
      EXPECT_EQ(reply->code, c.code);
      EXPECT_THAT(reply->lines, ElementsAreArray(c.lines)) << Quote(c.input);
    }
  }
}

TEST(ReplyReader, ConsecutiveRepliesAreReadOneAtATime) {
  ReplyReader r(chunks("250 ok\r\n221 bye\r\n", 4096));
  auto first = r.Read();
  auto second = r.Read();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->code, 250);
  EXPECT_EQ(second->code, 221);
  // Once both replies are consumed, the source reports a closed connection, and Read must pass
  // that exact error through.
  auto third = r.Read();
  EXPECT_TRUE(third.error().Is(net::kErrConnectionClosed));
}

TEST(ReplyReader, MalformedRepliesAreErrors) {
  // Each input breaks one rule: no code, two digits, a code not followed by space or hyphen,
  // letters, a code with a leading zero, and a continuation whose next line changes the code.
  for (std::string input : {"hello\r\n", "25\r\n", "250x\r\n", "abc def\r\n", "099 too low\r\n",
                            "250-a\r\n251 b\r\n"}) {
    ReplyReader r(chunks(input, 4096));
    auto reply = r.Read();
    ASSERT_THAT(reply, Not(IsOk())) << Quote(input);
    EXPECT_THAT(reply.error().message(), HasSubstr("ungültige Antwort des Servers"))
        << Quote(input);
  }
  // A close in the middle of a multi-line reply must report the close, not a parse error.
  ReplyReader truncated(chunks("250-first\r\n250-sec", 4096));
  EXPECT_TRUE(truncated.Read().error().Is(net::kErrConnectionClosed));

  // The line never ends, and the reader must stop with the length error before the source runs dry
  // and reports a close.
  ReplyReader endless(chunks("250 " + std::string(100'000, 'x'), 4096));
  EXPECT_THAT(endless.Read().error(), HasMessage("Antwortzeile des Servers zu lang"));
}

TEST(ReplyReader, ResetDropsBufferedBytes) {
  ReplyReader r(chunks("220 go ahead\r\n250 injected\r\n", 4096));
  ASSERT_EQ(r.Read()->code, 220);
  // Reset discards the second reply, which was already read into the buffer, so the next Read goes
  // to the exhausted source.
  r.Reset();
  EXPECT_TRUE(r.Read().error().Is(net::kErrConnectionClosed));
}

// A two-digit expected code accepts any reply in that decade, so 25 matches 250 and 251, while
// three digits need equality. On a mismatch the message is the code followed by the lines joined
// with spaces, and a lone empty line leaves just the code.
TEST(ExpectCode, ExactOrTwoDigitMatch) {
  SmtpReply r250{250, {"ok"}};
  SmtpReply r251{251, {"will forward"}};
  SmtpReply r550{550, {"5.1.1 unknown", "user"}};
  SmtpReply bare{421, {""}};
  EXPECT_THAT(ExpectCode(r250, 250), IsOk());
  EXPECT_THAT(ExpectCode(r250, 25), IsOk());
  EXPECT_THAT(ExpectCode(r251, 25), IsOk());
  EXPECT_EQ(ExpectCode(r251, 250).message(), "251 will forward");
  EXPECT_EQ(ExpectCode(r550, 25).message(), "550 5.1.1 unknown user");
  EXPECT_EQ(ExpectCode(bare, 220).message(), "421");
}

}  // namespace
}  // namespace orvitane::alert
