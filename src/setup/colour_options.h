// The "File & Colour Options" sub-menu of the configuration menu: the nine
// named screen colours and the download and upload directories.
#pragma once

void colour_options();
// The list opens on its first item again, as at start-up (the item is otherwise kept).
void colour_options_reset();
