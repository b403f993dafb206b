// Reads the JSON object of one datagram into a Message with the receiver's tolerances:
// whitespace, unknown keys, keys in any letter case (an exact match preferred), later
// duplicates winning, null leaving a field as it is; integer fields take only whole numbers
// within int64, text fields only texts. Pure function; safe from any thread.
#pragma once

#include <string_view>

#include "common/error.h"
#include "protocol/message.h"

namespace orvitane::protocol {

// Fills *m from text. The error is the parser's message (a syntax error, a value of the wrong
// kind, data after the object); on error *m is unspecified.
Error ReadWireObject(std::string_view text, Message* m);

}  // namespace orvitane::protocol
