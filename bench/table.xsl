<?xml version="1.0" encoding="UTF-8"?>
<!-- Turns the benchmark's records into one HTML table, a row per record. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:m="urn:nimbrel:bench:meta" exclude-result-prefixes="m">
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <xsl:template match="/records">
    <html>
      <head><title>Records</title></head>
      <body>
        <table>
          <tr>
            <th>id</th><th>kind</th><th>name</th><th>qty</th><th>price</th><th>date</th>
            <th>city</th><th>status</th><th>notes</th>
          </tr>
          <xsl:apply-templates select="record"/>
        </table>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="record">
    <tr>
      <xsl:if test="@flag = 'yes'"><xsl:attribute name="class">flagged</xsl:attribute></xsl:if>
      <td><xsl:value-of select="@id"/></td>
      <td><xsl:value-of select="@kind"/></td>
      <td><xsl:value-of select="name"/></td>
      <td><xsl:value-of select="qty"/> <xsl:value-of select="qty/@unit"/></td>
      <td><xsl:value-of select="concat(price, ' ', price/@currency)"/></td>
      <td><xsl:value-of select="date"/></td>
      <td><xsl:value-of select="city"/></td>
      <td><xsl:value-of select="status"/></td>
      <td><xsl:value-of select="count(note | comment | m:note)"/></td>
    </tr>
  </xsl:template>
</xsl:stylesheet>
