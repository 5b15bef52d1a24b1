#pragma once

#include <QtGlobal>

// Rows stepped through by full table scans of every statement the process's
// databases have run so far, triggers and foreign-key actions included. A hot
// statement that keeps to its indexes adds none, however large its table; tests
// read the change around an operation.
namespace FullScanCount {

qint64 steps();

// Virtual-machine steps of every statement the process's databases have run so
// far. A statement that looks its rows up by index takes as many for the same
// rows however many others its tables hold.
qint64 machineSteps();

} // namespace FullScanCount
