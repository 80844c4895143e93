#include "store/TagEdit.h"
