// The one time base of the game logic: seconds since start-up as a float. The client points
// it at the window's clock; the server and the tests run on a monotonic clock or set their own.
#pragma once

extern float (*clock_source)(); // null: the monotonic clock

float clock_now();
