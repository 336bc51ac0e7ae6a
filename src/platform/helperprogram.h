#pragma once

#include <QString>

// Where a helper program of ours is: beside the running program (as installed), or, when it is
// not there, at buildTreePath (relative to the running program's folder, e.g.
// "../tools/worker/vexmira-worker") in a build tree's src/ or tests/ folder. The path beside the
// program when neither is there, so that the failure names where it was looked for.
QString helperProgramPath(const QString &name, const QString &buildTreePath);
