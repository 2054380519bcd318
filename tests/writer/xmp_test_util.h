// Helpers of the XMP tests: packets as strings, and xmllint's verdict on them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/peer_cache.h"
#include "tests/support/test_support.h"

namespace kltest {

// The packet (freed here) as a string; "<null>" for none.
inline std::string TakePacket(uint8_t* packet, int32_t length) {
  if (!packet) return "<null>";
  EXPECT_EQ(packet[length], 0) << "a NUL follows the packet";
  std::string text(reinterpret_cast<char*>(packet), static_cast<size_t>(length));
  std::free(packet);
  return text;
}

// Empty when xmllint reads the text as well-formed, namespaces included; else what it says.
inline std::string XmlProblems(const std::string& text) {
  if (!HaveTool("xmllint")) return "";
  static int serial = 0;
  const std::string path = TempDir() + "/xmp_" + std::to_string(++serial) + ".xml";
  if (!WriteFile(path, text)) return "cannot write " + path;
  const ToolResult r = RunPeer({"xmllint", "--noout", path});
  // Namespace errors leave the exit code 0 and show only on standard error.
  if (r.exitCode == 0 && r.errTail.empty()) return "";
  return "xmllint " + std::to_string(r.exitCode) + ": " + r.errTail;
}

}  // namespace kltest
