// Library start-up and shut-down.
#include "tavik.h"
