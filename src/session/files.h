// Commands that let the user look at the disk and leave the terminal without
// ending the session: the directory listing (Alt-F), the change of drive and
// directory (Alt-P), a DOS command or shell (Alt-S) and hang-up (Alt-H).
#pragma once

void list_files();
void edit_path();
void dos_shell();
void hang_up();
