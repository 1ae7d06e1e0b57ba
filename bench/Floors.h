// The least that any program would spend on the same port, with the same polls and pauses.
#pragma once

#include "bench/Measure.h"

Samples bareSerialScan(sim::Scanner& scanner);
Samples bareHidScan(sim::Scanner& scanner);
Samples bareSerialCommand(sim::Scanner& scanner);
Samples bareSerialIdle(sim::Scanner& scanner);
