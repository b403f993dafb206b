// The streaming multipart reader: the same form must give the same parts however the body
// is cut into pieces, and a broken form must say so.
#include "server/internal/multipart.h"
#include "support/error_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvitane::server {
namespace {

using testsupport::IsOk;

using ::testing::Not;

// One form part as the test records it; the defaulted == lets EXPECT_EQ compare whole vectors of
// parts field by field.
struct Part {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
  bool operator==(const Part&) const = default;
};

// Lets gtest print parts in failure messages; content goes through PrintToString so line breaks
// and control bytes show escaped.
std::ostream& operator<<(std::ostream& os, const Part& p) {
  return os << "{" << p.name << ", " << p.filename << ", " << p.contentType << ", "
            << testing::PrintToString(p.content) << "}";
}

struct Outcome {
  std::vector<Part> parts;
  std::string error;  // empty: the form was read to its end
};

// Feeds the body in pieces of `piece` bytes (0: all at once).
Outcome readForm(const std::string& boundary, const std::string& body, size_t piece,
                 size_t maxHeader = 16 << 10) {
  // Each onPart call starts a new Part with empty content, and each onData call appends to the
  // newest one, so content split over many calls is joined back into one string.
  Outcome out;
  MultipartReader reader(boundary,
                         {.onPart =
                              [&](const PartHeader& h) {
                                out.parts.push_back({h.name, h.filename, h.contentType, ""});
                              },
                          .onData =
                              [&](std::string_view data) {
                                EXPECT_FALSE(out.parts.empty()) << "data before a part";
                                if (!out.parts.empty()) out.parts.back().content += data;
                              }},
                         maxHeader);
  // Zero becomes one more than the body's length, so the loop's single substr takes the whole
  // body. An empty body runs no Feed at all and leaves the verdict to Finish.
  if (piece == 0) piece = body.size() + 1;
  Error err;
  // The loop stops at the first failing Feed, so the error reported is the first one, and Finish
  // runs only if every piece was accepted.
  for (size_t i = 0; i < body.size() && err.ok(); i += piece) {
    err = reader.Feed(std::string_view(body).substr(i, piece));
  }
  if (err.ok()) err = reader.Finish();
  out.error = err.message();
  return out;
}

// Builds one file part for boundary "B" with type audio/wav; the trailing CRLF belongs to the next
// delimiter, not to the content.
std::string filePart(const std::string& name, const std::string& filename,
                     const std::string& content) {
  return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: audio/wav\r\n\r\n" + content + "\r\n";
}

TEST(MultipartTest, BoundaryCases) {
  struct Case {
    std::string what;
    std::string body;
    std::vector<Part> parts;
    std::string error;
    size_t maxHeader = 16 << 10;
  };
  // A 300-byte filename pushes the part header past the 256-byte limit given in the last case.
  const std::string tooLong(300, 'x');
  const std::vector<Case> cases = {
      {"one file part", filePart("file", "a.wav", "RIFFdata") + "--B--\r\n",
       {{"file", "a.wav", "audio/wav", "RIFFdata"}}, ""},
      {"preamble and epilogue are ignored",
       "preamble\r\n" + filePart("file", "a.wav", "x") + "--B--\r\nepilogue --B\r\n",
       {{"file", "a.wav", "audio/wav", "x"}}, ""},
      {"a field without filename, then the file",
       "--B\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nvalue\r\n" +
           filePart("file", "b.mp3", "ID3") + "--B--",
       {{"other", "", "", "value"}, {"file", "b.mp3", "audio/wav", "ID3"}}, ""},
      {"content that only looks like a boundary",
       filePart("file", "a.wav", "x\r\n--Bx\r\n--B-y--B\r\n-") + "--B--\r\n",
       {{"file", "a.wav", "audio/wav", "x\r\n--Bx\r\n--B-y--B\r\n-"}}, ""},
      {"content ending in line breaks", filePart("file", "a.wav", "a\r\n\r\n") + "--B--",
       {{"file", "a.wav", "audio/wav", "a\r\n\r\n"}}, ""},
      {"an empty part", filePart("file", "leer.wav", "") + "--B--",
       {{"file", "leer.wav", "audio/wav", ""}}, ""},
      {"padding after the boundary, header names in any case, a folded header",
       "--B \t\r\ncontent-disposition: form-data;\r\n name=file; FILENAME=\"a;\\\"b\\\".wav\"\r\n"
       "X-Other: 1\r\n\r\nz\r\n--B--",
       {{"file", "a;\"b\".wav", "", "z"}}, ""},
      {"missing final boundary", filePart("file", "a.wav", "RIFF") + "--B\r\n",
       {{"file", "a.wav", "audio/wav", "RIFF"}}, std::string(kErrBrokenForm)},
      {"cut off in the content",
       "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n\r\nRIFF",
       {{"file", "a.wav", "", ""}}, std::string(kErrBrokenForm)},  // held back: may be a boundary
      {"cut off in the headers", "--B\r\nContent-Disposition: form-data; na", {},
       std::string(kErrBrokenForm)},
      {"empty body", "", {}, std::string(kErrBrokenForm)},
      {"no boundary at all", "just some bytes\r\n", {}, std::string(kErrBrokenForm)},
      {"junk after the boundary", "--B junk\r\n\r\n--B--", {},
       "multipart: boundary is followed by unexpected characters"},
      {"a header line without colon", "--B\r\nContent-Disposition form-data\r\n\r\nx\r\n--B--",
       {}, "malformed MIME header line: Content-Disposition form-data"},
      {"a part header larger than the limit",
       "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + tooLong +
           "\"\r\n\r\nx\r\n--B--",
       {}, "multipart: message too large", 256},
  };
  for (const Case& c : cases) {
    // Every case must give the same parts and error however the body is cut. One-byte pieces split
    // each delimiter across calls, and the odd sizes put the cuts at shifting offsets.
    for (size_t piece : {0, 1, 2, 3, 5, 7, 13}) {
      SCOPED_TRACE(c.what + ", pieces of " + std::to_string(piece));
      Outcome got = readForm("B", c.body, piece, c.maxHeader);
      EXPECT_EQ(got.error, c.error);
      EXPECT_EQ(got.parts, c.parts);
    }
  }
}

TEST(MultipartTest, HoldsNoMoreThanOnePieceOfALargePart) {
  // Five MiB of content fed in 64 KiB pieces: the check is that the reader streams content instead
  // of collecting the whole part.
  const std::string content(5 << 20, 'a');
  const std::string body = filePart("file", "big.wav", content) + "--B--\r\n";
  const size_t piece = 64 << 10;
  size_t largest = 0;
  size_t total = 0;
  MultipartReader reader("B", {.onPart = [](const PartHeader&) {},
                               .onData =
                                   [&](std::string_view data) {
                                     largest = std::max(largest, data.size());
                                     total += data.size();
                                   }});
  for (size_t i = 0; i < body.size(); i += piece) {
    ASSERT_THAT(reader.Feed(std::string_view(body).substr(i, piece)), IsOk());
  }
  ASSERT_THAT(reader.Finish(), IsOk());
  EXPECT_EQ(total, content.size());
  // The slack of 8 bytes allows for a few bytes held back at the end of one piece, because they
  // might begin a delimiter, and handed out together with the next piece.
  EXPECT_LE(largest, piece + 8) << "content is handed out as it arrives";
}

TEST(MultipartTest, FormBoundary) {
  struct Case {
    std::string contentType;
    std::string boundary;  // empty: error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=XyZ", "XyZ", ""},
      {"Multipart/Form-Data;boundary=\"a b\"", "a b", ""},
      {"multipart/form-data; charset=utf-8; BOUNDARY=q", "q", ""},
      {"text/plain", "", std::string(kErrNotMultipart)},
      {"", "", std::string(kErrNotMultipart)},
      {"multipart/mixed; boundary=x", "", std::string(kErrNotMultipart)},
      {"multipart/form-data", "", std::string(kErrNoBoundary)},
      {"multipart/form-data; boundary=", "", std::string(kErrNoBoundary)},
      {"multipart/form-data; boundary=" + std::string(201, 'b'), "",
       "multipart: boundary too long"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = FormBoundary(c.contentType);
    // An empty expected error means the content type must be accepted and yield exactly this
    // boundary.
    if (c.error.empty()) {
      ASSERT_THAT(got, IsOk()) << c.contentType << ": " << got.error().message();
      EXPECT_EQ(*got, c.boundary);
    } else {
      ASSERT_THAT(got, Not(IsOk())) << c.contentType;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace orvitane::server
