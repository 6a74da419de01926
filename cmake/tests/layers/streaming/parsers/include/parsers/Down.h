#pragma once
// Points down a layer, which is allowed.
#include "base/Up.h"
