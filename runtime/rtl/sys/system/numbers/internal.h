// What the numbers files share with the rest of the System unit.
#pragma once

#include <zuln/zuln.h>
