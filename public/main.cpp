// wox: an HTML pre-processor. The program run lives in the driver.
#include "driver/run.h"

int main(int argc, char** argv) { return RunProgram(argc, argv); }
