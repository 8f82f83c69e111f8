# One static library holds the compiled JUCE modules for the plug-in code and
# every JUCE-based test, so the modules are compiled once per build tree.
# `vesk::juce_config` carries the compile definitions that every translation
# unit including JUCE headers must agree on.

pkg_check_modules(JUCE_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)
pkg_check_modules(JUCE_LINUX_DEPS REQUIRED IMPORTED_TARGET alsa freetype2 fontconfig)

add_library(vesk_juce_config INTERFACE)
target_compile_definitions(vesk_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    DONT_SET_USING_JUCE_NAMESPACE=1)
add_library(vesk::juce_config ALIAS vesk_juce_config)

set(VESK_JUCE_MODULES
    juce::juce_audio_utils
    juce::juce_audio_processors
    juce::juce_audio_formats
    juce::juce_audio_devices
    juce::juce_audio_basics
    juce::juce_gui_extra
    juce::juce_gui_basics
    juce::juce_graphics
    juce::juce_data_structures
    juce::juce_events
    juce::juce_core
    juce::juce_dsp)

add_library(vesk_juce STATIC)
target_link_libraries(vesk_juce
    PRIVATE ${VESK_JUCE_MODULES}
    PUBLIC vesk_juce_config
           juce::juce_recommended_config_flags
           PkgConfig::JUCE_CODECS PkgConfig::JUCE_LINUX_DEPS
           Threads::Threads ${CMAKE_DL_LIBS} rt)
# Re-export what the modules give their users (include paths, module
# availability flags) without linking the module sources a second time.
target_include_directories(vesk_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:vesk_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(vesk_juce INTERFACE
    $<TARGET_PROPERTY:vesk_juce,COMPILE_DEFINITIONS>)
set_target_properties(vesk_juce PROPERTIES
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)
target_compile_options(vesk_juce PRIVATE -w)
add_library(vesk::juce ALIAS vesk_juce)
