# Runs at install time (from packaging/CMakeLists.txt): writes the menu entry and the user unit
# with the programs' absolute installed paths and installs them. Needs VELTO_INSTALL_BINDIR and
# VELTO_INSTALL_DATADIR (relative to the prefix, or absolute), VELTO_DESKTOP_ENTRY (whether the
# desktop program is built), VELTO_TEMPLATE_DIR and VELTO_OUTPUT_DIR.

function(under_prefix out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
under_prefix(bindir "${VELTO_INSTALL_BINDIR}")
under_prefix(datadir "${VELTO_INSTALL_DATADIR}")

# Characters that need no quoting in either file format.
set(plain_path "^[A-Za-z0-9/._+@:,=-]+$")

# A program path as a desktop entry's Exec key takes it: quoted when needed, with ", `, $ and
# \ escaped inside the quotes and then every backslash doubled for the string value; a
# percent sign doubled so that it is no field code.
function(desktop_exec out path)
    set(value "${path}")
    if(NOT value MATCHES "${plain_path}")
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(REPLACE "`" "\\`" value "${value}")
        string(REPLACE "$" "\\$" value "${value}")
        string(REPLACE "\\" "\\\\" value "${value}")
        set(value "\"${value}\"")
    endif()
    string(REPLACE "%" "%%" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A program path as the first word of a systemd ExecStart takes it: quoted when needed, with \
# and " escaped, and % doubled so that it is no specifier (variables are not expanded there).
function(systemd_exec out path)
    set(value "${path}")
    if(NOT value MATCHES "${plain_path}")
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        set(value "\"${value}\"")
    endif()
    string(REPLACE "%" "%%" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A directory of this run's own: several installs from one build tree may run at once.
string(RANDOM LENGTH 12 run)
set(run_dir "${VELTO_OUTPUT_DIR}/launchers-${run}")
file(MAKE_DIRECTORY "${run_dir}")

if(VELTO_DESKTOP_ENTRY)
    # The class part of the window's WM_CLASS, which Qt takes from the application name.
    set(VELTO_WM_CLASS Velto)
    desktop_exec(velto_exec "${bindir}/velto")
    configure_file("${VELTO_TEMPLATE_DIR}/velto.desktop.in" "${run_dir}/velto.desktop" @ONLY)
    file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE
         FILES "${run_dir}/velto.desktop")
endif()

systemd_exec(velto_cli_exec "${bindir}/velto-cli")
configure_file("${VELTO_TEMPLATE_DIR}/velto-agent.service.in"
               "${run_dir}/velto-agent.service" @ONLY)
# The user manager reads packaged units from <prefix>/lib/systemd/user for /usr and /usr/local
# only; for any other prefix (~/.local) the XDG data directory's share/systemd/user is the place
# it reads (~/.local/share/systemd/user).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/user")
else()
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/share/systemd/user")
endif()
file(INSTALL DESTINATION "${unit_dir}" TYPE FILE FILES "${run_dir}/velto-agent.service")
file(REMOVE_RECURSE "${run_dir}")
