// TPath and ForceDirectories live in platform/common (common/Path.h); the
// window's upload step still includes them by this name.
#pragma once

#include "common/Path.h"
