# Writes OUTPUT, a C++ source that holds each of FILES (a ;-list of paths below BASE) as bytes:
#   cmake -DOUTPUT=out.cpp -DBASE=dir -DFILES="a.html;b.js" -DFUNCTION=name -P embed_files.cmake
# The source defines zantir::FUNCTION(), the files by their path below BASE.
set(text "// Generated from the files of ${BASE} by cmake/embed_files.cmake: edit those.\n")
string(APPEND text "#include \"explore/embedded_files.h\"\n\nnamespace zantir {\n\nnamespace {\n\n")
set(index 0)
set(entries "")
foreach(file IN LISTS FILES)
  file(READ "${BASE}/${file}" bytes HEX)
  string(LENGTH "${bytes}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n"
         bytes "${bytes}")
  string(APPEND text "const unsigned char file${index}[] = {\n${bytes}0};\n\n")
  string(APPEND entries "    {\"${file}\", {reinterpret_cast<const char*>(file${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "const EmbeddedFile files[] = {\n${entries}};\n\n}  // namespace\n\n")
string(APPEND text "std::span<const EmbeddedFile> ${FUNCTION}() {\n    return files;\n}\n\n")
string(APPEND text "}  // namespace zantir\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
