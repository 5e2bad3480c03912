#pragma once

// TokenUsage is stored with every run, so it lives with the stores, below the agent sessions.
#include "store/TokenUsage.h"
