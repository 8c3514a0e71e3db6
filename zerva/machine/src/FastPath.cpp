#include "FastPath.h"
int RunTranslated(Regs& r, int) { return RunBytes(r); }
void DiscardTranslation(int) {}
