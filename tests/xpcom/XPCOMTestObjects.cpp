#include "tests/xpcom/XPCOMTestObjects.h"

NS_IMPL_ISUPPORTS(PlainObject, testIDerived, testIBase, testIOther)
NS_IMPL_ISUPPORTS(SharedObject, testIDerived, testIBase, testIOther)
NS_IMPL_ISUPPORTS(TestFactory, nsIFactory)
