// Path helpers of the application. Pure functions; safe from any thread.
#pragma once

#include <string>

namespace orvitane::app {

// The folder of a path in its cleaned form, so that two spellings of one folder compare
// equal as text ("/a/b/../c/x" and "/a/c/y" both give "/a/c"); "." for a bare name.
std::string folderOf(const std::string& path);

}  // namespace orvitane::app
