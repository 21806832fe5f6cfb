<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
	<xsl:output method="html" encoding="UTF-8" indent="yes"/>
	<!-- The program passes param1; without it the page says so. -->
	<xsl:param name="param1" select="'(no value passed)'"/>
	<xsl:template match="/">
		<html>
			<head>
				<title>Parameter</title>
			</head>
			<body>
				<xsl:for-each select="lines/line">
					<p><xsl:value-of select="."/></p>
				</xsl:for-each>
				<p>param1 = <b id="param1"><xsl:value-of select="$param1"/></b></p>
			</body>
		</html>
	</xsl:template>
</xsl:stylesheet>
