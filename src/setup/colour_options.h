// The "File & Colour Options" sub-menu of the configuration menu: the nine
// named screen colours and the download and upload directories.
#pragma once

void colour_options();
