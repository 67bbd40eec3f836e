// Settings stored as the text of child elements, read through TinyXML.
#pragma once
#include <tinyxml.h>

const char* XmlText(const TiXmlNode* node, const char* name, const char* def);
int XmlInt(const TiXmlNode* node, const char* name, int def);
float XmlFloat(const TiXmlNode* node, const char* name, float def);
int XmlCount(const TiXmlNode* node, const char* name);
