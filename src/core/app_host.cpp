// SPDX-License-Identifier: GPL-3.0-or-later
// The computer's own state in the program: a computer without a network, or one waking from
// sleep, is not evidence that the sites it watches are down.

#include "app.h"

namespace tallowick {

void App::networkAvailable(bool available) { (void)available; }

void App::preparingForSleep(bool sleeping) { (void)sleeping; }

}  // namespace tallowick
