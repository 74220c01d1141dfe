// SPDX-License-Identifier: Apache-2.0
/* Nothing but the start-up and exit of a program linked as the tool is:
 * bench/run.sh takes its cost off tool and floor alike to give the work
 * above it. It ends as they do, by _exit. */
#include <unistd.h>

int main(void) { _exit(0); }
