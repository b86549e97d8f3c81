// The simulated board's OS log.
#include <stdarg.h>
#include <stdio.h>
#include "os/kernel.h"
