# Builds the MSI with wixl, then writes into it what wixl cannot express (msibuild, also of
# msitools). Run as: cmake -DVERSION=1.3.0 -DEXE=path/orvitane.exe -DWXS=orvitane.wxs
#                          -DOUT=path/orvitane-1.3.0-x64.msi -P msi.cmake
foreach(v VERSION EXE WXS OUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "msi.cmake: ${v} is not set")
  endif()
endforeach()
find_program(WIXL wixl REQUIRED)
find_program(MSIBUILD msibuild REQUIRED)
get_filename_component(exe_dir "${EXE}" DIRECTORY)
get_filename_component(exe_name "${EXE}" NAME)
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(REMOVE "${OUT}")

# wixl finds a source file only by a relative path.
execute_process(
  COMMAND ${WIXL} -a x64 -D "Version=${VERSION}" -D "Exe=${exe_name}" -o "${OUT}" "${WXS}"
  WORKING_DIRECTORY "${exe_dir}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wixl failed (${rc})")
endif()

set(queries
  # Component conditions: the service or the plain program, and the autostart. At an
  # uninstall the properties have their defaults, so there each is true: whatever was
  # installed goes.
  "UPDATE `Component` SET `Condition` = 'SERVICE=\"1\" OR REMOVE~=\"ALL\"' WHERE `Component` = 'ServiceProgram'"
  "UPDATE `Component` SET `Condition` = 'NOT SERVICE=\"1\" OR REMOVE~=\"ALL\"' WHERE `Component` = 'DesktopProgram'"
  "UPDATE `Component` SET `Condition` = 'USERAUTOSTART=\"1\" OR REMOVE~=\"ALL\"' WHERE `Component` = 'UserAutostart'"
  # REMOVEDATA=1 at a real uninstall: cmd's rmdir from a folder (type 34), deferred, as
  # SYSTEM (3072), its exit ignored (64), after the files are gone; an upgrade keeps the data.
  "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RemoveData', 3170, 'TARGETDIR', '\"[System64Folder]cmd.exe\" /c rmdir /s /q \"[CommonAppDataFolder]Orvitane\"')"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) VALUES ('RemoveData', 'REMOVE~=\"ALL\" AND REMOVEDATA=\"1\" AND NOT UPGRADINGPRODUCTCODE', 3510)"
)
# The install's own side takes these from the command line also in a managed install (the
# list's semicolons would split a CMake list, so it is added on its own).
set(secure "WIX_DOWNGRADE_DETECTED\\;WIX_UPGRADE_DETECTED\\;SERVICE\\;USERAUTOSTART\\;GUIADDR\\;REMOVEDATA")
list(APPEND queries "UPDATE `Property` SET `Value` = '${secure}' WHERE `Property` = 'SecureCustomProperties'")
foreach(q IN LISTS queries)
  execute_process(COMMAND ${MSIBUILD} "${OUT}" -q "${q}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "msibuild failed (${rc}): ${q}")
  endif()
endforeach()
message(STATUS "Built ${OUT}")
