// The file, shortcut and process helpers the wizard uses.
#pragma once

#include "support/QRXUtilFiles.h"
