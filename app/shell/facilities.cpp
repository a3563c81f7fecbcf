// Holds the meta-objects of the facility interfaces.
#include "shell/facilities.h"
