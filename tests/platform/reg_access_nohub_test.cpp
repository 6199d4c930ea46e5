// Without a virtual hub there is no CPLD to reach here.
#include <cstdlib>
#include <gtest/gtest.h>

#include "common/reg_access.h"

TEST(RegAccessNoHub, InitFailsAndCallsReportFailure)
{
	unsetenv("ZERIN_SIM");
	EXPECT_NE(0, reg_access_init());
	uint16_t v;
	EXPECT_NE(0, reg_access_rd16(0x02, &v));
	EXPECT_NE(0, reg_access_test(0));
}
