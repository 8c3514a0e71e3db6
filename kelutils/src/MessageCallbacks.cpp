#include "KelUtils.h"
