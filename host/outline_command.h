// kelvo-host outline: a KelvoOutline sited in a headless container, its tree printed as the
// control holds it, then items picked with the keyboard and the events printed.
#pragma once

#include <vector>

// FILE opened with `password` (null: none); each of `picks` is an item path such as "2.1", the
// first child of the second top-level item, already checked by ParseItemPath. The exit code.
int OutlineCommand(const char* file, const char* password, const std::vector<const char*>& picks);

// True when `text` is an item path: numbers from 1 joined by dots.
bool ParseItemPath(const char* text, std::vector<int>* path);
