<?xml version="1.0"?>
<!-- A customisation layer as installed documentation tools write them: the DocBook stylesheets imported by
     their published address, which the system catalog maps to the installed files. -->
<xsl:stylesheet xmlns:xsl="http://www.w3.org/1999/XSL/Transform" version="1.0">
  <xsl:import href="http://docbook.sourceforge.net/release/xsl/current/html/docbook.xsl"/>
  <xsl:param name="section.autolabel" select="1"/>
  <xsl:param name="html.stylesheet" select="'nimbrel.css'"/>
</xsl:stylesheet>
