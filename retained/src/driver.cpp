#include "internal.h"
namespace rm {
Result EnumerateDrivers(std::vector<DriverDesc>* drivers) { if (drivers) drivers->clear(); return RMERR_NOTFOUND; }
void SetDriverListOverride(const std::vector<DriverDesc>*) {}
}
