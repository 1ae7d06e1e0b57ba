/* A host written in C needs this header and no other. Compiling is the test. */
#include "include/VTScannerSO.h"
