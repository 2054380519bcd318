// Answers of peer tools kept for a test run: the same question asked by several tests, or by the
// normal and the sanitizer build, runs the tool once.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace kltest {

// The corpus-wide tests give a peer this long on a file: every answer comes in a few seconds, and
// a file that keeps a peer busy longer (a decompression bomb, a loop in the peer) keeps it busy
// for good. One limit for all of them, so that no question is asked again with a longer one.
constexpr int kPeerAnswerSeconds = 30;

// RunTool for a peer whose answer (exit, standard output, the end of standard error, and the files
// named by the arguments at `outputs`) depends only on its arguments, the contents of the files
// they name and the tool itself. The answer is kept under $KELVO_PEER_CACHE (tools/test.sh points
// both builds at build/peer-cache), else peer-cache in the build folder, keyed by the arguments
// with every input file standing for its contents (so a copy of a file anywhere asks the same
// question), the output arguments by their place, and the tool's program by its size and time. An
// answer that ran out of a shorter time limit is asked again; on a kept answer the outputs are
// written where the arguments name them.
ToolResult RunPeer(const std::vector<std::string>& argv, int seconds = kPeerAnswerSeconds,
                   const std::vector<size_t>& outputs = {});

// RunPeer for a tool that writes files of its own naming into `folder`, an empty folder that the
// arguments name (alone or within an argument). The files it leaves there are kept with the
// answer, and a kept answer writes them there again; the folder's path is marked in the question
// and in the kept standard output, so that a question about another folder is the same question.
ToolResult RunPeerWritingInto(const std::vector<std::string>& argv, const std::string& folder,
                              int seconds = kPeerAnswerSeconds);

}  // namespace kltest
