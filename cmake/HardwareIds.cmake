# The identifiers of the hardware and its filter driver. The defaults are invented and match the simulator.
set(VT_FIRST_VENDOR_ID 0xF1A7 CACHE STRING "The scanners' first USB vendor ID")
set(VT_SECOND_VENDOR_ID 0xF1A8 CACHE STRING "The scanners' second USB vendor ID")
set(VT_FILTER_REQUEST_GUID 6b6f03d8-60fd-4fa6-a4a8-667dcb84506e
    CACHE STRING "The GUID at the head of every request to the filter driver")
set(VT_FILTER_BUS_GUID b9843d5f-0a63-471e-aa6c-d656cb836475
    CACHE STRING "The first GUID in the instance ID of a filter-driver port")
set(VT_FILTER_PORT_GUID aa14c4e2-69ee-4b39-ad0f-862da2a23862
    CACHE STRING "The second GUID in the instance ID of a filter-driver port")
set(VT_FILTER_VEK_GUID f0229e78-e67e-418b-a742-0b630de5af60
    CACHE STRING "The GUID in the path of a remote-management port")

# Sets <option>_FIELDS to the C++ initialiser of the GUID that <option> holds.
function(vt_guid_fields option)
    string(REPEAT "[0-9a-fA-F]" 4 quad)
    if(NOT ${option} MATCHES "^{?(${quad}${quad})-(${quad})-(${quad})-(${quad})-(${quad}${quad}${quad})}?$")
        message(FATAL_ERROR "${option} is not a GUID: ${${option}}")
    endif()
    set(head "0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}, 0x${CMAKE_MATCH_3}")
    string(REGEX REPLACE "(..)" "0x\\1, " bytes "${CMAKE_MATCH_4}${CMAKE_MATCH_5}")
    set(${option}_FIELDS "{${head}, {${bytes}}}" PARENT_SCOPE)
endfunction()

foreach(role REQUEST BUS PORT VEK)
    vt_guid_fields(VT_FILTER_${role}_GUID)
endforeach()
configure_file(sdk/common/HardwareIds.h.in generated/sdk/common/HardwareIds.h @ONLY)
