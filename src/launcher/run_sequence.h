#pragma once

// The launcher from start-up to the child's exit code. Every failure ends the process where
// it is met.
int launcher_main();
