// The player file qzuser.fil and the log-in that reads it.
#pragma once

void player_login();
