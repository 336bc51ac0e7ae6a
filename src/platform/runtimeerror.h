#pragma once

#include "formats/runtimeerror.h"
