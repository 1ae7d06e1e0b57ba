# CTest reads this once it has listed the tests. At length a stress test outlasts the usual time-out, and its
# own watchdog tells of a hang.
if(DEFINED ENV{VT_STRESS_LONG})
    list(FILTER test_system_TESTS INCLUDE REGEX "^Stress")
    set_tests_properties(${test_system_TESTS} PROPERTIES TIMEOUT 86400)
endif()
