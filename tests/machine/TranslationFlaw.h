// A deliberately wrong translation, so that tests can show the differential
// comparison catches one.
#pragma once

// While on, every translation made leaves one wrong leftover: each operation
// that empties cells above its final top slot leaves the highest of them
// tagged as an integer.
void SetTranslationFlawForTesting(bool flawed);
