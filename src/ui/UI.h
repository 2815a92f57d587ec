// The whole application layer in one include.
#pragma once

#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Forms.h"
#include "ui/Thread.h"
