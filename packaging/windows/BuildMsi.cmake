# cmake -DARCH=x86|x64 -DBIN=... -DVERSION=... -DOUTPUT=... -DWORK=... -P BuildMsi.cmake
# (and the other variables cmake/WindowsMsi.cmake passes): builds one installer
# package from CardBridge.wxs. What ships is what the programs load: the shipped
# programs and DLLs, the Qt plug-ins, and every DLL of BIN they import, found
# by walking the import tables; the vendor libraries' stand-ins never ship.
cmake_minimum_required(VERSION 3.16)
set(here ${CMAKE_CURRENT_LIST_DIR})
set(upgrade_code 6C0C7B3E-5E29-4F0B-9D1A-2B7A61C4E0A5)

set(required VR7400Reader.dll npCardBridge.dll cardread.exe)
set(optional cardbridge.exe cardbridgew.exe)
set(qt_plugins platforms/qwindows.dll imageformats/qjpeg.dll styles/qwindowsvistastyle.dll)
set(stand_ins sdtapi.dll jlsdtapi.dll wlt.dll nvca_idcard.dll)

if(ARCH STREQUAL "x64")
    set(win64 yes)
    set(program_files ProgramFiles64Folder)
elseif(ARCH STREQUAL "x86")
    set(win64 no)
    set(program_files ProgramFilesFolder)
else()
    message(FATAL_ERROR "ARCH must be x86 or x64, not '${ARCH}'")
endif()

# A component id that stays the same for a path in every version of the
# package of one architecture, and differs between the architectures.
function(component_guid var name)
    string(UUID guid NAMESPACE ${upgrade_code} NAME "${ARCH}/${name}" TYPE SHA1 UPPER)
    set(${var} "{${guid}}" PARENT_SCOPE)
endfunction()

function(msi_id var prefix path)
    string(REGEX REPLACE "[^A-Za-z0-9_.]" "_" id "${path}")
    set(${var} "${prefix}${id}" PARENT_SCOPE)
endfunction()

# The files of BIN a binary imports, by their names in BIN.
function(imports var file)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "objdump -p ${file} failed")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
    set(found "")
    foreach(line ${lines})
        string(REGEX REPLACE "DLL Name: ([^\n]+)" "\\1" name "${line}")
        string(STRIP "${name}" name)
        file(GLOB match LIST_DIRECTORIES false ${BIN}/*)
        foreach(candidate ${match})
            get_filename_component(base ${candidate} NAME)
            string(TOLOWER "${base}" lower_base)
            string(TOLOWER "${name}" lower_name)
            if(lower_base STREQUAL lower_name)
                list(APPEND found ${base})
            endif()
        endforeach()
    endforeach()
    set(${var} ${found} PARENT_SCOPE)
endfunction()

set(roots ${required})
foreach(name ${required})
    if(NOT EXISTS ${BIN}/${name})
        message(FATAL_ERROR "${BIN}/${name} missing: no installer package without it")
    endif()
endforeach()
foreach(name ${optional} ${qt_plugins})
    if(EXISTS ${BIN}/${name})
        list(APPEND roots ${name})
    endif()
endforeach()

# The closure over the import tables.
set(shipped "")
set(pending ${roots})
while(pending)
    list(POP_FRONT pending name)
    if(name IN_LIST shipped)
        continue()
    endif()
    string(TOLOWER "${name}" lower)
    get_filename_component(lower ${lower} NAME)
    if(lower IN_LIST stand_ins)
        message(FATAL_ERROR "${name} is a stand-in of a vendor library and must not ship")
    endif()
    list(APPEND shipped ${name})
    imports(needed ${BIN}/${name})
    list(APPEND pending ${needed})
endwhile()
# The programs' messages in Chinese, and Qt's (data: no imports to follow).
file(GLOB translations RELATIVE ${BIN} ${BIN}/translations/*.qm)
list(APPEND shipped ${translations})
list(SORT shipped)

# files.wxi: a component per file, in its folder; refs.wxi: their references.
file(MAKE_DIRECTORY ${WORK})
set(files "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Include>\n")
set(refs "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Include>\n")
set(stamp "${ARCH} ${VERSION}\n")
set(folders "")
foreach(path ${shipped})
    get_filename_component(folder "${path}" DIRECTORY)
    if(folder)
        list(APPEND folders ${folder})
    endif()
endforeach()
list(REMOVE_DUPLICATES folders)
macro(add_file_component path refs_var)
    get_filename_component(name "${path}" NAME)
    msi_id(file_id f_ "${path}")
    msi_id(component_id c_ "${path}")
    component_guid(guid "${path}")
    # wixl takes sources relative to the folder it runs in.
    file(RELATIVE_PATH source ${WORK} ${BIN}/${path})
    file(TIMESTAMP ${BIN}/${path} time "%s")
    file(SIZE ${BIN}/${path} size)
    string(APPEND stamp "${path} ${size} ${time}\n")
    string(APPEND component "    <Component Id=\"${component_id}\" Guid=\"${guid}\" Win64=\"${win64}\">\n"
        "      <File Id=\"${file_id}\" Name=\"${name}\" Source=\"${source}\" KeyPath=\"yes\"/>\n"
        "    </Component>\n")
    string(APPEND ${refs_var} "  <ComponentRef Id=\"${component_id}\"/>\n")
endmacro()
foreach(path ${shipped})
    get_filename_component(folder "${path}" DIRECTORY)
    if(NOT folder)
        set(component "")
        add_file_component(${path} refs)
        string(APPEND files "${component}")
    endif()
endforeach()
foreach(folder ${folders})
    msi_id(dir_id d_ "${folder}")
    string(APPEND files "  <Directory Id=\"${dir_id}\" Name=\"${folder}\">\n")
    foreach(path ${shipped})
        get_filename_component(in "${path}" DIRECTORY)
        if(in STREQUAL folder)
            set(component "")
            add_file_component(${path} refs)
            string(APPEND files "${component}")
        endif()
    endforeach()
    string(APPEND files "  </Directory>\n")
endforeach()

# The documents the README points to, in docs/ beside it.
file(GLOB documents RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/docs/*.md)
list(SORT documents)
set(saved_bin ${BIN})
set(BIN ${SOURCE_DIR})
string(APPEND files "  <Directory Id=\"d_docs\" Name=\"docs\">\n")
foreach(path ${documents})
    set(component "")
    add_file_component(${path} refs)
    string(APPEND files "${component}")
endforeach()
string(APPEND files "  </Directory>\n")
set(BIN ${saved_bin})

# CardProbe, an optional feature; it uses the vendor's NVCA_IDCard.dll only.
set(has_cardprobe no)
set(cardprobe_refs "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Include>\n")
if(CARDPROBE AND EXISTS "${CARDPROBE}")
    set(has_cardprobe yes)
    get_filename_component(cardprobe_dir ${CARDPROBE} DIRECTORY)
    set(saved_bin ${BIN})
    set(BIN ${cardprobe_dir})
    set(component "")
    add_file_component(CardProbe.exe cardprobe_refs)
    set(BIN ${saved_bin})
    string(APPEND files "${component}")
endif()
string(APPEND files "</Include>\n")
string(APPEND refs "</Include>\n")
string(APPEND cardprobe_refs "</Include>\n")

set(has_bridge no)
if("cardbridge.exe" IN_LIST shipped)
    if(NOT "cardbridgew.exe" IN_LIST shipped)
        message(FATAL_ERROR "cardbridge.exe without cardbridgew.exe, its background start")
    endif()
    set(has_bridge yes)
    # The host manifests name the wrapper beside them (a relative path).
    set(HOST cardbridge-native-messaging.cmd)
    set(CHROMIUM_ID ${CHROMIUM_ID})
    set(FIREFOX_ID ${FIREFOX_ID})
    foreach(browser chromium firefox)
        configure_file(${SOURCE_DIR}/packaging/nativemessaging/${browser}.json.in
                       ${WORK}/org.cardbridge.reader.${browser}.json @ONLY NEWLINE_STYLE CRLF)
    endforeach()
endif()
# The README for Windows users (the root README.md is the developers').
configure_file(${SOURCE_DIR}/packaging/windows/README.txt ${WORK}/README.txt @ONLY
               NEWLINE_STYLE CRLF)
file(SHA256 ${SOURCE_DIR}/packaging/windows/README.txt readme_hash)
string(APPEND stamp "README.txt ${readme_hash}\n")

execute_process(COMMAND ${REGISTRY_GENERATOR} ${ARCH} ${WORK}/registry.wxi ${WORK}/keys.txt
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${REGISTRY_GENERATOR} failed")
endif()

file(WRITE ${WORK}/files.wxi.new "${files}")
file(WRITE ${WORK}/refs.wxi "${refs}")
file(WRITE ${WORK}/cardprobe.wxi "${cardprobe_refs}")
file(READ ${WORK}/registry.wxi registry_text)
file(READ ${here}/CardBridge.wxs template_text)
file(READ ${here}/IDCardReaderConfig.ini ini_text)
file(SHA256 ${here}/cardbridge.ico icon_hash)
file(READ ${here}/demo-page.url demo_text)
string(APPEND stamp "${files}${registry_text}${template_text}${ini_text}${icon_hash}${demo_text}"
       "${SOURCE_DIR}")
string(SHA256 stamp_hash "${stamp}")
file(RENAME ${WORK}/files.wxi.new ${WORK}/files.wxi)
if(EXISTS ${OUTPUT} AND EXISTS ${WORK}/stamp)
    file(READ ${WORK}/stamp previous)
    if(previous STREQUAL stamp_hash)
        return() # nothing changed
    endif()
endif()

foreach(name Readme Settings ActiveX MozillaPlugin Autostart NativeMessaging NativeMessaging32
             StartMenu CardProbeShortcut)
    component_guid(guid_${name} ${name})
endforeach()
set(temporary ${OUTPUT}.part)
configure_file(${here}/CardBridge.wxs ${WORK}/CardBridge.wxs COPYONLY)
file(RELATIVE_PATH settings_source ${WORK} ${here}/IDCardReaderConfig.ini)
file(RELATIVE_PATH host_source ${WORK} ${here}/cardbridge-native-messaging.cmd)
file(RELATIVE_PATH icon_source ${WORK} ${here}/cardbridge.ico)
file(RELATIVE_PATH demo_source ${WORK} ${here}/demo-page.url)
execute_process(
    COMMAND ${WIXL} -a ${ARCH} -I ${WORK} -o ${temporary}
        -D Version=${VERSION} -D Arch=${ARCH} -D Win64=${win64} -D ProgramFiles=${program_files}
        -D Mime=${MIME} -D HasBridge=${has_bridge} -D HasCardProbe=${has_cardprobe}
        -D Readme=README.txt -D Settings=${settings_source} -D NativeHost=${host_source}
        -D ChromiumManifest=org.cardbridge.reader.chromium.json
        -D FirefoxManifest=org.cardbridge.reader.firefox.json
        -D GuidReadme=${guid_Readme} -D GuidSettings=${guid_Settings}
        -D GuidActiveX=${guid_ActiveX} -D GuidMozillaPlugin=${guid_MozillaPlugin}
        -D GuidAutostart=${guid_Autostart} -D GuidNativeMessaging=${guid_NativeMessaging}
        -D GuidNativeMessaging32=${guid_NativeMessaging32}
        -D GuidStartMenu=${guid_StartMenu} -D GuidCardProbeShortcut=${guid_CardProbeShortcut}
        -D Icon=${icon_source} -D DemoPage=${demo_source}
        CardBridge.wxs
    WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE failed ERROR_VARIABLE errors)
if(failed OR errors MATCHES "WARNING|ERROR|rror")
    file(REMOVE ${temporary})
    message(FATAL_ERROR "wixl failed:\n${errors}")
endif()

# What wixl cannot say:
# - the settings are never overwritten by an installation (msidbComponentAttributesNeverOverwrite);
# - a major upgrade removes the older product after installing the new one, so the
#   settings' component (the same in every version) stays with its file;
# - keys that hold no value, created and removed with the product ('*').
set(settings_attributes 128)
if(win64)
    math(EXPR settings_attributes "128 + 256") # and msidbComponentAttributes64bit
endif()
set(queries
    "UPDATE Component SET Attributes = ${settings_attributes} WHERE Component = 'Settings'"
    "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('InstallExecute', 6500)"
    "UPDATE InstallExecuteSequence SET Sequence = 6550 WHERE Action = 'RemoveExistingProducts'")
file(STRINGS ${WORK}/keys.txt bare_keys)
set(index 0)
foreach(key ${bare_keys})
    math(EXPR index "${index} + 1")
    list(APPEND queries "INSERT INTO Registry (Registry, Root, `Key`, Name, Component_) VALUES ('regKey${index}', 2, '${key}', '*', 'ActiveX')")
endforeach()
foreach(query ${queries})
    execute_process(COMMAND ${MSIBUILD} ${temporary} -q "${query}" RESULT_VARIABLE failed)
    if(failed)
        file(REMOVE ${temporary})
        message(FATAL_ERROR "msibuild: ${query} failed")
    endif()
endforeach()
file(RENAME ${temporary} ${OUTPUT})
file(WRITE ${WORK}/stamp "${stamp_hash}")
message(STATUS "${OUTPUT}: ${ARCH}, version ${VERSION}, bridge ${has_bridge}, CardProbe ${has_cardprobe}")
