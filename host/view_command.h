// kelvo-host view: a KelvoViewer sited in a headless container, FILE opened in it, then the
// script's steps run in order, each event the control fires and each answer printed on a line.
#pragma once

#include <vector>

#include "host/view_script.h"

// FILE opened with `password` (null: none) in a viewer of width x height pixels; `steps` come
// from ParseViewScript. The exit code.
int ViewCommand(const char* file, const char* password, int width, int height,
                const std::vector<ViewStep>& steps);
