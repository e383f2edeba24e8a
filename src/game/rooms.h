// The practice room and the testing room, entered from the main menu.
#pragma once

void practice_room();
void testing_room();
