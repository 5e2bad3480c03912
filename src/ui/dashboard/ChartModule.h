#pragma once

#include "ui/dashboard/ChartCanvas.h"

namespace corvane {

// The charts module (see ChartCanvas.h) once opened: its factory, or why it could not be opened.
// It stays loaded to the end of the process, as the canvases it made may.
struct ChartModule
{
    ChartCanvasFactory factory = nullptr;
    QString error;

    // Opens the first of `files` that exists and has the factory; a failure is logged with its
    // reasons.
    static ChartModule open(const QStringList &files);
    // This process' module: beside the executable, or else where the build put it (the tests,
    // screenshot programs and benchmarks run from folders of their own). Opened when first asked
    // for, that is when the first chart is made, after the window's first paint.
    static const ChartModule &shared();
};

} // namespace corvane
