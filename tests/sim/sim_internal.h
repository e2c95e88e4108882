// Between the simulator's own files.
#pragma once

void sim_screen_reset();   // cells blank, cursor home, mode and shape as set for start-up
